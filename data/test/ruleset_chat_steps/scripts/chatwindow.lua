-- Logs every message this chat receives, with its sender. A client says hello once its chat exists; the
-- host, once both clients have said hello, whispers to Ann and then greets everyone.
local heard = {};
local greeted = false;

function onInit()
	local user = Scenario.getEnv("QM_SCENARIO_USER");
	if user ~= nil and user ~= "" then
		Comm.deliverChatMessage({ text = "hello from " .. user, sender = user, font = "chatfont", mode = "chat" });
	end
end

function onReceiveMessage(message)
	Debug.console("got: " .. message.text .. " (from '" .. (message.sender or "") .. "')");
	heard[message.text] = true;
	if Scenario.getEnv("QM_SCENARIO_ROLE") == "host" and not greeted and heard["hello from Ann"]
			and heard["hello from Bob"] then
		greeted = true;
		local whisper = { text = "whisper for Ann", sender = "Gm", font = "chatfont", mode = "chat" };
		Comm.deliverChatMessage(whisper, "Ann");
		Comm.deliverChatMessage({ text = "all <here> & ready", sender = "Gm", font = "chatfont", mode = "chat" });
	end
end

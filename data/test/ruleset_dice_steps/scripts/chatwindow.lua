-- Logs every message this chat receives, and the results of every dice entry (onReceiveMessage is not
-- given the dice; onDiceTotal is, once the entry exists). A client says hello once its chat exists; the
-- host, once both clients have said hello, asks Ann to throw, and Ann throws three d6; once they have
-- landed she throws the custom die "dsign" and its negated form.
local heard = {};
local asked = false;

function onInit()
	local user = Scenario.getEnv("QM_SCENARIO_USER");
	if user ~= nil and user ~= "" then
		Comm.deliverChatMessage({ text = "hello from " .. user, sender = user, font = "chatfont", mode = "chat" });
	end
end

function onReceiveMessage(message)
	Debug.console("got: " .. message.text);
	heard[message.text] = true;
	local role = Scenario.getEnv("QM_SCENARIO_ROLE");
	if role == "host" and not asked and heard["hello from Ann"] and heard["hello from Bob"] then
		asked = true;
		Comm.deliverChatMessage({ text = "Ann, throw", sender = "Gm", font = "chatfont", mode = "chat" });
	end
	if message.text == "Ann, throw" and Scenario.getEnv("QM_SCENARIO_USER") == "Ann" then
		Comm.throwDice("dice", { "d6", "d6", "d6" }, 0, "three dice");
	end
end

function onDiceTotal(message)
	local line = "dice: " .. message.text;
	for _, die in ipairs(message.dice or {}) do
		line = line .. " " .. die.type .. "=" .. tostring(die.result);
	end
	Debug.console(line);
	if message.text == "three dice" and Scenario.getEnv("QM_SCENARIO_USER") == "Ann" then
		Comm.throwDice("dice", { "dsign", "-dsign" }, 0, "custom dice");
	end
	return false, 0;
end

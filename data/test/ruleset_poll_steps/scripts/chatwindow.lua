-- Logs every message this chat receives. The command "/tell <name> <text>" sends the text to that name
-- through this chat window, "/tellall <text>" to everyone through the Comm package with an empty list of
-- names; each logs whom its send reached.
local function report(reached)
	Debug.console("reached: " .. table.concat(reached or {}, ","));
end

function onInit()
	Comm.registerSlashHandler("tell", function(_, params)
		local name, text = string.match(params, "^(%S+)%s+(.-)$");
		report(self.deliverMessage({ text = text, sender = "Gm", font = "chatfont", mode = "chat" }, name));
	end);
	Comm.registerSlashHandler("tellall", function(_, params)
		report(Comm.deliverChatMessage({ text = params, sender = "Gm", font = "chatfont", mode = "chat" }, {}));
	end);
end

function onReceiveMessage(message)
	Debug.console("got: " .. message.text .. " (from '" .. (message.sender or "") .. "')");
end

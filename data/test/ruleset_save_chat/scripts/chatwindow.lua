-- Logs every message this chat receives, with its sender.
function onReceiveMessage(message)
	Debug.console("got: " .. message.text .. " (from '" .. (message.sender or "") .. "')");
end

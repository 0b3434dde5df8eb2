-- Whispers. The game master whispers to one player with "/w name text"; a player's whisper ("/w text")
-- goes to the game master alone. The one who whispers sees a copy of it.

local function trim(s)
	return (string.gsub(s or "", "^%s*(.-)%s*$", "%1"));
end

local function whisper(_, sParams)
	local sTo, sText;
	if User.isHost() or User.isLocal() then
		sTo, sText = string.match(sParams or "", "^%s*(%S+)%s+(.-)%s*$");
	else
		sText = trim(sParams);
	end
	if not sText or sText == "" then
		local sHelp = "To whisper, type /w and your words; the game master adds the player's name first.";
		Comm.addChatMessage({ font = "systemfont", text = sHelp });
		return;
	end
	local sFrom = User.getUsername() .. " whispers";
	-- A player's whisper names no one: it reaches the host and stops there.
	Comm.deliverChatMessage({ font = "whisperfont", sender = sFrom, text = sText }, sTo or {});
	Comm.addChatMessage({ font = "whisperfont", sender = "To " .. (sTo or "the game master"), text = sText });
end

function onInit()
	Comm.registerSlashHandler("w", whisper);
	Comm.registerSlashHandler("whisper", whisper);
end

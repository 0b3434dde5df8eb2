-- Whispers. The game master whispers to one player with "/w name text"; a player's whisper ("/w text")
-- goes to the game master alone. The one who whispers sees a copy of it.

local function trim(s)
	return (string.gsub(s or "", "^%s*(.-)%s*$", "%1"));
end

local function systemLine(sText)
	Comm.addChatMessage({ font = "systemfont", text = sText });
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
	-- A player's whisper names no one: it reaches the host and stops there. On the host the message
	-- tells whom it reached: a name typed in another case ("ash") reaches the player it reads as.
	local tMessage = { font = "whisperfont", sender = sFrom, text = sText };
	local aReached = Comm.deliverChatMessage(tMessage, sTo or {});
	if sTo then
		if not aReached or #aReached == 0 then
			systemLine("No player named " .. sTo .. ": the whisper was not sent.");
			return;
		end
		sTo = aReached[1];
	end
	Comm.addChatMessage({ font = "whisperfont", sender = "To " .. (sTo or "the game master"), text = sText });
end

-- The dice a chat can throw, by the name a roll gives them.
local aKnownDice = {
	d4 = true, d6 = true, d8 = true, d10 = true, d12 = true, d20 = true, d100 = true, dF = true,
};
-- More dice than this in one throw would not fit the table.
local MAX_DICE = 40;

-- "2d6+1", "1d20 - 2", "d8+d4": the dice to throw and the sum of the plain numbers; nil when the text is
-- not such an expression.
function parseDiceExpression(sText)
	local sRest = string.gsub(sText or "", "%s", "");
	if sRest == "" then
		return nil;
	end
	local aDice, nModifier = {}, 0;
	if not string.match(sRest, "^[+-]") then
		sRest = "+" .. sRest;
	end
	for sSign, sTerm in string.gmatch(sRest, "([+-])([^+-]*)") do
		local sCount, sSides = string.match(sTerm, "^(%d*)(d[%dF]+)$");
		if sSides then
			local nCount = tonumber(sCount) or 1;
			if sSign == "-" or not aKnownDice[sSides] or nCount < 1 or #aDice + nCount > MAX_DICE then
				return nil;
			end
			for _ = 1, nCount do
				table.insert(aDice, sSides);
			end
		elseif string.match(sTerm, "^%d+$") then
			local nNumber = tonumber(sTerm);
			nModifier = nModifier + (sSign == "-" and -nNumber or nNumber);
		else
			return nil;
		end
	end
	if #aDice == 0 then
		return nil;
	end
	return aDice, nModifier;
end

local function roll(_, sParams)
	local aDice, nModifier = parseDiceExpression(sParams);
	if not aDice then
		systemLine("To throw dice, type /roll and the dice, such as /roll 1d20+3 or /roll 2d6.");
		return;
	end
	Comm.throwDice("dice", aDice, nModifier, trim(sParams));
end

-- Thrown dice report in the chat with their sum after them ("+1 10"): one message per slot of the throw,
-- said by the current character, else by the player.
function reportDice(draginfo)
	if draginfo.getType() ~= "dice" then
		return false;
	end
	local sSender, sFont = User.getIdentityLabel(), "systemfont";
	if not sSender then
		sSender, sFont = User.getUsername(), "oocfont";
	end
	for nSlot = 1, draginfo.getSlotCount() do
		draginfo.setSlot(nSlot);
		local aDice = draginfo.getDieList() or {};
		local nModifier, sText = draginfo.getNumberData(), draginfo.getDescription();
		-- A slot with neither dice, a modifier nor words would say the sender's name alone.
		if #aDice > 0 or nModifier ~= 0 or (sText or "") ~= "" then
			Comm.deliverChatMessage({
				type = "dice",
				text = sText,
				sender = sSender,
				font = sFont,
				dice = aDice,
				diemodifier = nModifier,
				dicesecret = draginfo.getSecret(),
				dicedisplay = 1,
			});
		end
	end
	draginfo.setSlot(1);
	return true;
end

-- The commands a player can type, for /help.
local aHelp = {
	"/roll 2d6+1 (or /die): throw the dice of the expression",
	"/w text: whisper to the game master (the game master types /w name text)",
	"/vote question: ask the table (each player clicks their own circle: once for yes, twice for no)",
	"/emote text, /ooc text: act, or speak out of character",
	"/mood name: speak in a mood",
	"/help: this list",
};

-- The game master's own, added to the list on the host.
local aHostHelp = {
	"/password word: the password players join with (/password alone: none)",
};

local function help()
	local aLines = aHelp;
	if User.isHost() then
		aLines = {};
		for _, sLine in ipairs(aHelp) do
			table.insert(aLines, sLine);
		end
		for _, sLine in ipairs(aHostHelp) do
			table.insert(aLines, sLine);
		end
	end
	systemLine("Commands: " .. table.concat(aLines, "; ") .. ".");
end

-- The chat entry box's handler of a command no one knows.
function unknownCommand(sCommand)
	systemLine("Unknown command " .. (sCommand or "") .. ": type /help for the list of commands.");
end

function onInit()
	Comm.registerSlashHandler("w", whisper);
	Comm.registerSlashHandler("whisper", whisper);
	Comm.registerSlashHandler("roll", roll);
	Comm.registerSlashHandler("die", roll);
	Comm.registerSlashHandler("help", help);
end

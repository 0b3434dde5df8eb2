-- The list of characters: the records below "charsheet" sorted by name, eight rows at a time.

local ROWS = 8;
local aCharacters = {};
local nTop = 0;
-- Characters asked of the host and not answered yet, by name ("" for a new one).
local aAsked = {};

local function nameOf(node)
	local sName = DB.getValue(node, "name", "");
	if sName == "" then
		return "Unnamed wayfarer";
	end
	return sName;
end

function refresh()
	aCharacters = {};
	for _, node in pairs(DB.getChildren("charsheet")) do
		table.insert(aCharacters, node);
	end
	table.sort(aCharacters, function(a, b)
		return nameOf(a):lower() < nameOf(b):lower();
	end);
	nTop = math.max(0, math.min(nTop, #aCharacters - ROWS));
	for i = 1, ROWS do
		local row = self["row" .. i];
		local node = aCharacters[nTop + i];
		if node then
			row.setText(nameOf(node));
		end
		row.setVisible(node ~= nil);
	end
	self.nocharacters.setVisible(#aCharacters == 0);
	self.up.setVisible(nTop > 0);
	self.down.setVisible(nTop + ROWS < #aCharacters);
end

function scroll(nBy)
	nTop = nTop + nBy;
	refresh();
end

-- On a client, opening a character of one's own also makes it the character one plays (and speaks as).
function openRow(nRow)
	local node = aCharacters[nTop + nRow];
	if not node then
		return;
	end
	if not (User.isHost() or User.isLocal()) and node.isOwner() then
		playCharacter(node.getName());
	end
	Interface.openWindow("charsheet", node);
end

function playCharacter(sId)
	if User.isOwnedIdentity(sId) then
		User.setCurrentIdentity(sId);
	elseif not aAsked[sId] then
		aAsked[sId] = true;
		User.requestIdentity(sId, "charsheet", "name", nil, onCharacterGranted);
	end
end

-- A new record with its sheet open, ready for a name. A client asks its host for the record: the host makes
-- it and gives it to the client as its character.
function createCharacter()
	if User.isHost() or User.isLocal() then
		local node = DB.createChild("charsheet");
		Interface.openWindow("charsheet", node);
		return;
	end
	if not aAsked[""] then
		aAsked[""] = true;
		User.requestIdentity(nil, "charsheet", "name", nil, onNewCharacter);
	end
end

function onNewCharacter(bGranted, sId)
	aAsked[""] = nil;
	onCharacterGranted(bGranted, sId);
end

function onCharacterGranted(bGranted, sId)
	aAsked[sId] = nil;
	if bGranted then
		Interface.openWindow("charsheet", "charsheet." .. sId);
	end
end

function onInit()
	DB.addHandler("charsheet", "onChildAdded", refresh);
	DB.addHandler("charsheet", "onChildUpdate", refresh);
	DB.addHandler("charsheet", "onChildDeleted", refresh);
	refresh();
end

function onClose()
	DB.removeHandler("charsheet", "onChildAdded", refresh);
	DB.removeHandler("charsheet", "onChildUpdate", refresh);
	DB.removeHandler("charsheet", "onChildDeleted", refresh);
end

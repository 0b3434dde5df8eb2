-- The list of characters: the records below "charsheet" sorted by name, eight rows at a time.

local ROWS = 8;
local aCharacters = {};
local nTop = 0;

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

function openRow(nRow)
	local node = aCharacters[nTop + nRow];
	if node then
		Interface.openWindow("charsheet", node);
	end
end

-- A new record with its sheet open, ready for a name.
function createCharacter()
	local node = DB.createChild("charsheet");
	Interface.openWindow("charsheet", node);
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

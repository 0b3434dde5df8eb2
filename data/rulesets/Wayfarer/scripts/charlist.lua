-- The list of characters: its rows are kept by the window list itself; the button makes a new character.

-- A new record with its sheet open, ready for a name.
function createCharacter()
	local node = DB.createChild("charsheet");
	Interface.openWindow("charsheet", node);
end

-- The host writes a value and opens a note at 310,220 once the desktop is built: what only the end of the
-- session saves (the value after the last autosave, the note's place). A player says who he is.
local function onDesktopInit()
	if not User.isHost() then
		Debug.console("in the session as a player");
		return;
	end
	DB.setValue("notes.kept.text", "string", "written before the display went");
	local note = Interface.openWindow("note", "notes.kept");
	note.setPosition(310, 220);
	Debug.console("in the session as the host");
end

function onInit()
	Interface.onDesktopInit = onDesktopInit;
end

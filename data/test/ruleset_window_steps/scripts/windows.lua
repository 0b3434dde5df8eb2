-- Drives one window through its life from script and logs what the window reports back.
function onInit()
	DB.createNode("notes.first");
	local note = Interface.openWindow("note", "notes.first");
	Debug.console("opened " .. note.getClass());
	note.setPosition(100, 120);
	local x, y = note.getPosition();
	Debug.console("moved to " .. x .. "," .. y);
	note.setSize(300, 200);
	local w, h = note.getSize();
	Debug.console("sized " .. w .. "x" .. h);
	note.setSize(10, 10);
	w, h = note.getSize();
	Debug.console("held at " .. w .. "x" .. h);
	Debug.console("same window " .. tostring(Interface.openWindow("note", "notes.first") == note));
	Debug.console("minimized " .. tostring(note.isMinimized()));
	note.close();
	Debug.console("found after close " .. tostring(Interface.findWindow("note", "notes.first") ~= nil));
	Scenario.returnToLauncher();
end

-- Drives one window through its life from script and logs what the window reports back.
function onInit()
	-- The dice are built after the scripts start: the colours set now are still the ones read back.
	User.setCurrentIdentityColors("102030", true);
	local colour, dark = User.getCurrentIdentityColors();
	Debug.console("dice colours " .. colour .. " dark pips " .. tostring(dark));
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
	-- What the packages answer with nil: one result each, not none.
	local counts = {
		select("#", User.getIdentityOwner("nobody")),
		select("#", User.getIdentityLabel()),
		select("#", User.getLocalIdentityPortrait(DB.findNode("notes.first"))),
	};
	Debug.console("nil answers: " .. table.concat(counts, " "));
	note.close();
	Debug.console("found after close " .. tostring(Interface.findWindow("note", "notes.first") ~= nil));
	-- The window object kept after its window closed: every method is there and does nothing.
	local answers = {};
	for _, name in ipairs({"getClass", "getDatabaseNode", "getPosition", "setSize", "close", "share"}) do
		table.insert(answers, name .. " " .. select("#", note[name](1, 2)));
	end
	Debug.console("kept after close: " .. table.concat(answers, ", "));
	-- A record path whose last name is not a node name by itself ("2" is stored as "id-2") opens, finds
	-- and toggles one window on one record.
	local record = Interface.openWindow("note", "enc.2");
	local function count()
		return #Interface.getWindows("note");
	end
	Debug.console("enc.2 opened again " .. tostring(Interface.openWindow("note", "enc.2") == record) ..
		", found " .. tostring(Interface.findWindow("note", "enc.2") == record) ..
		", node " .. tostring(DB.findNode("enc.2") ~= nil and DB.findNode("enc.2").getPath()) ..
		", windows " .. count());
	Debug.console("enc.2 toggled " .. tostring(Interface.toggleWindow("note", "enc.2")) ..
		", windows " .. count());
	Debug.console("enc.2 toggled back " .. tostring(Interface.toggleWindow("note", "enc.2") ~= nil) ..
		", windows " .. count());
	Interface.toggleWindow("note", "enc.2");
	Debug.console("enc.2 toggled shut, windows " .. count());
	Scenario.returnToLauncher();
end

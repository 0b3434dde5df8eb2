-- The first session places two notes and leaves; the next one opens the same notes again and logs where
-- they are, then places a third note and reloads the data: the reload saves the session first, so the
-- third note comes back where it was placed. The notes open once the desktop is built, after the
-- campaign's window state was read.
local function report(name, window)
	local x, y = window.getPosition();
	local w, h = window.getSize();
	return name .. " at " .. x .. "," .. y .. " size " .. w .. "x" .. h;
end

local function openNotes()
	DB.createNode("notes.first");
	DB.createNode("notes.second");
	return Interface.openWindow("note", "notes.first"), Interface.openWindow("note", "notes.second");
end

local function onDesktopInit()
	local first, second = openNotes();
	local step = Scenario.nextStep();
	if step == 2 then
		first.setPosition(100, 120);
		second.setPosition(420, 260);
		second.setSize(300, 200);
		Debug.console("placed " .. report("first", first));
		Debug.console("placed " .. report("second", second));
	elseif step == 4 then
		Debug.console("reopened " .. report("first", first));
		Debug.console("reopened " .. report("second", second));
		DB.createNode("notes.third");
		local third = Interface.openWindow("note", "notes.third");
		third.setPosition(500, 300);
		Debug.console("placed " .. report("third", third));
		Scenario.reload(false, true);
		return;
	else
		DB.createNode("notes.third");
		local third = Interface.openWindow("note", "notes.third");
		Debug.console("after the data reload " .. report("first", first));
		Debug.console("after the data reload " .. report("third", third));
		third.setPosition(600, 400);
	end
	Scenario.returnToLauncher();
end

function onInit()
	Interface.onDesktopInit = onDesktopInit;
end

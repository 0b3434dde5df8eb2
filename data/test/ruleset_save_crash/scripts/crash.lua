-- Each session counts itself in the campaign's database, so that a test can tell the database it left
-- from the one before. The test's cue ends the program, which saves the campaign on its way out.
local function onDesktopInit()
	Scenario.onSignal(function()
		Scenario.exit();
	end);
	local node = DB.findNode("crash.generation") or DB.createNode("crash.generation", "number");
	node.setValue(node.getValue() + 1);
	Debug.console("generation " .. node.getValue() .. " ready");
end

function onInit()
	Interface.onDesktopInit = onDesktopInit;
end

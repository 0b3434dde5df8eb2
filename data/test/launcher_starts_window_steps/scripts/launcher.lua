-- The first time the launcher runs it starts a local session on the window steps ruleset; any later
-- time (back from the session) it ends the program.
function onInit()
	if Scenario.nextStep() == 1 then
		Launcher.startLocal("WindowSteps", false);
	else
		Launcher.exit();
	end
end

-- The first time the launcher runs it plays the shipped ruleset alone; any later time (back from the
-- session) it ends the program.
function onInit()
	if Scenario.nextStep() == 1 then
		Launcher.startLocal("Wayfarer", false);
	else
		Launcher.exit();
	end
end

-- The first and the third time the launcher runs it plays the ruleset QM_SCENARIO_RULESET alone (the session
-- in between takes the second step); any other time it ends the program.
function onInit()
	local step = Scenario.nextStep();
	if step == 1 or step == 3 then
		Launcher.startLocal(Scenario.getEnv("QM_SCENARIO_RULESET"), false);
	else
		Launcher.exit();
	end
end

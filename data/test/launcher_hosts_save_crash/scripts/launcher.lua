-- Hosts the campaign "Crash" once; when the session is left, the program ends.
function onInit()
	if Scenario.nextStep() == 1 then
		Launcher.startHost("Crash", "SaveCrash", "Gm");
	else
		Launcher.exit();
	end
end

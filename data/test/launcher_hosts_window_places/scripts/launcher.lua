-- Hosts the campaign "Places" the first and the second time the launcher runs (the session in between
-- takes the steps 2 and 4); the third time it ends the program.
function onInit()
	local step = Scenario.nextStep();
	if step == 1 or step == 3 then
		Launcher.startHost("Places", "WindowPlaces", "Tester");
	else
		Launcher.exit();
	end
end

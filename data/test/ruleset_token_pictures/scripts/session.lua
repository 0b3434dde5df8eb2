-- The host places two tokens on a map, whose pictures the test then removes and redraws in the host's
-- token folder; on each SIGUSR1 it reports the picture each token shows.
function onInit()
	if not User.isHost() then
		return;
	end
	Scenario.imageSetup("map", "images/map.png", Scenario.getEnv("QM_SCENARIO_PICTURE"));
	Scenario.tokenPlace("map", "tokens/host/gone.png", 10, 10);
	Scenario.tokenPlace("map", "tokens/host/redrawn.png", 30, 30);
	Scenario.onSignal(function()
		Debug.console("pictures: 1 " .. tostring(Scenario.tokenPicture("map", 1)) .. ", 2 " ..
			tostring(Scenario.tokenPicture("map", 2)));
	end);
	Debug.console("in the session as the host");
end

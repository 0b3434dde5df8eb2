-- The host shows a map ("map") whose mask it has partly revealed and on which it has drawn a line, and
-- reports the pointers it sees; a client takes its local character as its identity, reports the map's
-- layers as it has them, and once it has the map puts an arrow on it in its character's name. The test
-- cues each report with SIGUSR1 and compares the layers' digests. On request the host also shows maps
-- that a hostile client goes after.
local identity;
local pointed = false;

function onInit()
	if User.isHost() then
		Scenario.imageSetup("map", "images/map.png", Scenario.getEnv("QM_SCENARIO_PICTURE"));
		Scenario.imageStroke("map", 1, 1, 0, {4, 4, 40, 4, 40, 30, 4, 30});
		Scenario.imageStroke("map", 0, 0, 0, {2, 50, 60, 57, 63, 20});
		Debug.console("host layers: " .. Scenario.imageLayer("map", 1) .. " / " .. Scenario.imageLayer("map", 0));
		-- Maps for a hostile client: one shared with no one, a large one and one too large to load.
		local hidden = Scenario.getEnv("QM_SCENARIO_HIDDEN_PICTURE");
		if hidden then
			Scenario.imageSetup("hidden", "images/hidden.png", hidden, false);
			Scenario.imageStroke("hidden", 1, 1, 0, {4, 4, 40, 4, 40, 30, 4, 30});
		end
		local large = Scenario.getEnv("QM_SCENARIO_LARGE_PICTURE");
		if large then
			Scenario.imageSetup("large", "images/large.png", large);
			Scenario.imageStroke("large", 1, 1, 0, {4, 4, 400, 4, 400, 300, 4, 300});
		end
		local huge = Scenario.getEnv("QM_SCENARIO_HUGE_PICTURE");
		if huge then
			Scenario.imageSetup("huge", "images/huge.png", huge);
		end
		Scenario.onSignal(function()
			Debug.console("host pointers: " .. Scenario.imagePointers("map"));
		end);
		Debug.console("in the session as the host");
		return;
	end
	Debug.console("in the session as " .. User.getUsername());
	local characters = User.getLocalIdentities();
	User.requestIdentity(nil, "charsheet", "name", characters[1].databasenode, function(granted, id)
		Debug.console("granted: " .. tostring(granted) .. " " .. id);
		identity = id;
	end);
	Scenario.onSignal(function()
		local mask = Scenario.imageLayer("map", 1);
		local drawing = Scenario.imageLayer("map", 0);
		Debug.console("client layers: " .. tostring(mask) .. " / " .. tostring(drawing));
		if identity and mask and drawing and not pointed then
			pointed = true;
			Scenario.imagePointer("map", 1, 10, 12, 50, 40, identity);
			Debug.console("pointer made");
		end
	end);
end

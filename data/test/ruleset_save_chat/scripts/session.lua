-- The host sets out a table that takes long to save: QM_SCENARIO_RECORDS records with a name, numbers and
-- notes, and QM_SCENARIO_MAPS maps of the picture QM_SCENARIO_PICTURE (QM_SCENARIO_SIDE pixels square),
-- held open as an open map's are, each with a mask revealed in bands and a drawing inked across it; at each
-- of the test's cues it types "/save". At each of the test's cues a player types the next numbered line,
-- "tick <n>".
local function setOutTable()
	local count = tonumber(Scenario.getEnv("QM_SCENARIO_RECORDS") or "0");
	for i = 1, count do
		local record = DB.createNode("records.id-" .. i);
		DB.setValue(record, "name", "string", "Record " .. i);
		DB.setValue(record, "notes", "string", "Met at the ford <" .. i .. "> & owes the miller two silver");
		DB.setValue(record, "hp", "number", i % 40);
		DB.setValue(record, "level", "number", i % 12);
	end
	local maps = tonumber(Scenario.getEnv("QM_SCENARIO_MAPS") or "0");
	local side = tonumber(Scenario.getEnv("QM_SCENARIO_SIDE") or "0");
	for map = 1, maps do
		local path = "maps.map" .. map .. ".image";
		-- The game master's own maps: the players' programs have no part in their layers.
		Scenario.imageSetup(path, "images/map" .. map .. ".png", Scenario.getEnv("QM_SCENARIO_PICTURE"), false);
		for band = 0, side - 1, 400 do
			Scenario.imageStroke(path, 1, 1, 0, { 0, band, side - 1, band, side - 1, band + 150, 0, band + 150 });
		end
		local ink = {};
		for x = 0, side - 1, 64 do
			table.insert(ink, x);
			table.insert(ink, (x * 7 + map * 131) % side);
		end
		Scenario.imageStroke(path, 0, 0, 0, ink);
	end
	Debug.console("table set: " .. count .. " records, " .. maps .. " maps");
end

function onInit()
	local user = Scenario.getEnv("QM_SCENARIO_USER");
	if user == nil or user == "" then
		setOutTable();
		Scenario.onSignal(function()
			Scenario.chatLine("/save");
		end);
		Debug.console("in the session as the host");
		return;
	end
	local tick = 0;
	Scenario.onSignal(function()
		tick = tick + 1;
		Scenario.chatLine("tick " .. tick);
	end);
	Debug.console("in the session as " .. user);
end

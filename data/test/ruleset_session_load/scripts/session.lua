-- A long session at a constant table. The host sets out the map "map.image" (QM_SCENARIO_PICTURE) with
-- QM_SCENARIO_TOKENS tokens and the public list "records" with QM_SCENARIO_RECORDS records, each owned by
-- one of the players in QM_SCENARIO_PLAYERS (separated by commas). At each cue (SIGUSR1) a player says a
-- line, moves one of the tokens she holds, draws a short stroke on the map, changes one of its records
-- and, every fourth cue, throws two dice; the host moves a token, changes a record, says a line and, with
-- QM_SCENARIO_SAVE_EVERY n, saves the campaign at every n-th cue as "/save" does. Nothing grows: moves
-- and changes go round the same tokens and records. With QM_SCENARIO_BUILD_LATE set, the host sets out the
-- table (and reveals part of the map's mask) at the first cue that finds every player in, and the players
-- act once it has reached them, each with the map's window open; with QM_SCENARIO_MODULE naming a
-- module, the host loads it for the first time 50 cues later, and every player loads it as soon as it is
-- offered. QM_SCENARIO_EXTRA adds acts: k, the host hides and reveals a strip of the mask at every cue;
-- l, the host changes a record of the module; w, each player holds record windows open. With
-- QM_SCENARIO_TOOL naming a drawing tool ("paint"), a player's map window opens at 100,100 with that tool,
-- for a hand to draw on it; every 200 cues each player reports its map's drawing.
local cues = 0;
-- The map's image is the value of the node the map window's image control shows: "image" in the window
-- opened on "map".
local MAP = "map.image";
-- QM_SCENARIO_ACTS, when given, names the players' acts to do: c(hat), m(ove), s(troke), r(ecord), d(ice).
local acts = "cmsrd";

local function does(act)
	return string.find(acts, act, 1, true) ~= nil;
end

local function number(name, default)
	return tonumber(Scenario.getEnv(name) or "") or default;
end

local function say(sender, text)
	Comm.deliverChatMessage({ text = text, sender = sender, font = "chatfont", mode = "chat" });
end

local function stroke(offset)
	local x = 8 + offset % 48;
	local y = 8 + (offset * 7) % 48;
	Scenario.imageStroke(MAP, 0, 0, 0, { x, y, x + 6, y + 3, x + 2, y + 8 });
end

function onInit()
	acts = Scenario.getEnv("QM_SCENARIO_ACTS") or acts;
	local tokens = number("QM_SCENARIO_TOKENS", 200);
	local records = number("QM_SCENARIO_RECORDS", 500);
	if User.isHost() then
		local players = {};
		for name in string.gmatch(Scenario.getEnv("QM_SCENARIO_PLAYERS") or "", "[^,]+") do
			table.insert(players, name);
		end
		local function setOut()
			Scenario.imageSetup(MAP, "images/map.png", Scenario.getEnv("QM_SCENARIO_PICTURE"));
			for i = 1, tokens do
				Scenario.tokenPlace(MAP, "tokens/shared/orc.png", (i * 13) % 60 + 2, (i * 29) % 60 + 2);
			end
			DB.setPublic(DB.createNode("records"), true);
			for i = 1, records do
				local record = DB.createNode("records.id-" .. i);
				DB.setValue(record, "name", "string", "Record " .. i);
				DB.setValue(record, "hp", "number", i % 40);
				if #players > 0 then
					DB.setOwner(record, players[i % #players + 1]);
				end
			end
		end
		local late = Scenario.getEnv("QM_SCENARIO_BUILD_LATE");
		local setUp = not late;
		if setUp then
			setOut();
		end
		local saveEvery = number("QM_SCENARIO_SAVE_EVERY", 0);
		Scenario.onSignal(function()
			if not setUp then
				if #User.getActiveUsers() < #players then
					return;
				end
				setUp = true;
				setOut();
				Scenario.imageStroke(MAP, 1, 1, 0, { 4, 4, 40, 4, 40, 30, 4, 30 });
				Debug.console("host set out the table");
			end
			cues = cues + 1;
			if late and cues == 50 and Scenario.getEnv("QM_SCENARIO_MODULE") then
				Module.activate(Scenario.getEnv("QM_SCENARIO_MODULE"));
				Debug.console("host loaded the module");
			end
			Scenario.tokenMove(MAP, cues % tokens + 1, cues % 60 + 2, (cues * 3) % 60 + 2);
			local extra = Scenario.getEnv("QM_SCENARIO_EXTRA") or "";
			if string.find(extra, "k", 1, true) then
				local x = cues % 40;
				Scenario.imageStroke(MAP, 1, 1, cues % 2, { x, 4, x + 10, 4, x + 10, 20, x, 20 });
			end
			if string.find(extra, "l", 1, true) and late and cues > 50 then
				DB.setValue("lore.id-" .. (cues % 200 + 1) .. ".name@" .. Scenario.getEnv("QM_SCENARIO_MODULE"),
					"string", "Lore changed " .. cues);
			end
			DB.setValue("records.id-" .. (cues % records + 1) .. ".hp", "number", cues % 40);
			say("Gm", "The host's cue " .. cues);
			if saveEvery > 0 and cues % saveEvery == 0 then
				Scenario.chatLine("/save");
			end
		end);
		Debug.console("in the session as the host");
		return;
	end
	local user = User.getUsername();
	local players = {};
	for name in string.gmatch(Scenario.getEnv("QM_SCENARIO_PLAYERS") or "", "[^,]+") do
		table.insert(players, name);
	end
	local seat = 0;
	for i, name in ipairs(players) do
		if name == user then
			seat = i - 1;
		end
	end
	local viewing = not Scenario.getEnv("QM_SCENARIO_BUILD_LATE");
	local held = {};
	Scenario.onSignal(function()
		-- A table set out late is played once it has reached this player, who opens the map's window.
		if not viewing and DB.findNode(MAP) then
			viewing = true;
			local window = Interface.openWindow("mapwindow", "map");
			-- QM_SCENARIO_TOOL, when given, is the drawing tool the map's window takes ("paint"), at 100,100,
			-- for a user's mouse to work on it.
			local tool = Scenario.getEnv("QM_SCENARIO_TOOL");
			if window and tool then
				window.setPosition(100, 100);
				window.image.setDrawingTool(tool);
				Debug.console(user .. " holds the " .. tool .. " tool");
			end
		end
		if not DB.findNode("records.id-" .. records) then
			return;
		end
		cues = cues + 1;
		if cues % 200 == 0 then
			Debug.console(user .. " drawing: " .. tostring(Scenario.imageLayer(MAP, 0)));
		end
		local module = Scenario.getEnv("QM_SCENARIO_MODULE");
		local info = module and Module.getModuleInfo(module);
		if info and not info.loaded then
			Module.activate(module);
		end
		if does("c") then
			say(user, user .. " says line " .. cues);
		end
		if does("m") then
			-- A player holds only the tokens she may see: under a mask revealed in part, some of them.
			-- The host's mask strokes (extra act k) hide and reveal tokens at every cue: the list is taken anew.
			if cues % 50 == 1 or string.find(Scenario.getEnv("QM_SCENARIO_EXTRA") or "", "k", 1, true) then
				held = {};
				for id in string.gmatch(Scenario.tokens(MAP) or "", "(%d+):[^;]*") do
					table.insert(held, tonumber(id));
				end
			end
			if #held > 0 then
				local id = held[(cues * 4 + seat) % #held + 1];
				Scenario.tokenMove(MAP, id, (cues + seat) % 60 + 2, (cues * 5) % 60 + 2);
			end
		end
		if does("s") then
			stroke(cues + seat * 11);
		end
		local extra = Scenario.getEnv("QM_SCENARIO_EXTRA") or "";
		-- Record windows held open: eight of them, one brought up again every twenty cues.
		if string.find(extra, "w", 1, true) and cues % 20 == 1 then
			Interface.openWindow("recordwindow", "records.id-" .. ((math.floor(cues / 20) + seat) % 8 + 1));
		end
		-- Records i with i % players == seat are this player's (the host gave record i to players[i % n + 1]).
		if #players > 0 and does("r") then
			local id = ((cues * #players + seat - 1) % records) + 1;
			if id % #players == seat then
				DB.setValue("records.id-" .. id .. ".hp", "number", cues % 40);
			end
		end
		if cues % 4 == 0 and does("d") then
			Comm.throwDice("dice", { "d6", "d20" }, 0, user .. " throws");
		end
	end);
	Debug.console("in the session as " .. user);
end

-- The host shows a map ("map") whose mask it has partly revealed and on which it has drawn a line, and
-- reports the pointers it sees; a client takes its local character as its identity, reports the map's
-- layers as it has them, and once it has the map puts an arrow on it in its character's name; a client
-- with QM_SCENARIO_WATCHER set only reports the pointers it sees. The test cues each report with SIGUSR1
-- and compares the layers' digests; the host's report also lists the map's tokens. On request the host
-- also shows maps that a hostile client goes after.
local identity;
local pointed = false;

-- QM_SCENARIO_STEPS "share": the host places tokens on the record "board" (not public), one of them
-- hidden, before any player joins, and shares the board's window with everyone at the first cue that
-- finds two players in; each player reports the board's tokens at each cue.
local function shareSteps()
	if User.isHost() then
		local picture = "tokens/shared/orc.png";
		Scenario.imageSetup("board.image", "images/board.png", Scenario.getEnv("QM_SCENARIO_PICTURE"), false);
		Scenario.tokenPlace("board.image", picture, 10, 10);
		Scenario.tokenPlace("board.image", picture, 30, 30);
		local hidden = Scenario.tokenPlace("board.image", picture, 50, 50);
		Scenario.tokenSet("board.image", hidden, "visible", 0);
		local shared = false;
		Scenario.onSignal(function()
			if not shared and #User.getActiveUsers() == 2 then
				shared = true;
				Interface.openWindow("board", "board").share();
				Debug.console("host shared the board with everyone");
			end
		end);
		Debug.console("in the session as the host");
		return;
	end
	Debug.console("in the session as " .. User.getUsername());
	Scenario.onSignal(function()
		Debug.console(User.getUsername() .. " board tokens: " .. Scenario.tokens("board.image") .. " (end)");
	end);
end

-- QM_SCENARIO_STEPS "moves": the host shows the public record "board"; at each cue it moves every token on it
-- one step and places another (up to 40), and reports the board's tokens with the cue's number. At the
-- first cue it also places a token that its script then sends far off the board's left edge. A player
-- reports the board's tokens at each cue.
local function movesSteps()
	if User.isHost() then
		Scenario.imageSetup("board.image", "images/board.png", Scenario.getEnv("QM_SCENARIO_PICTURE"));
		local placed = {};
		local cues = 0;
		Scenario.onSignal(function()
			cues = cues + 1;
			if cues == 1 then
				local far = Scenario.tokenPlace("board.image", "tokens/shared/orc.png", 5, 5);
				Token.getToken("board.image", far).setPosition(-40000, 30);
			end
			for i, id in ipairs(placed) do
				Scenario.tokenMove("board.image", id, 10 + i + cues, 20 + i);
			end
			if #placed < 40 then
				table.insert(placed, Scenario.tokenPlace("board.image", "tokens/shared/orc.png", 10, 10 + #placed));
			end
			Debug.console("host board after cue " .. cues .. ": " .. Scenario.tokens("board.image") .. " (end)");
		end);
		Debug.console("in the session as the host");
		return;
	end
	local me = User.getUsername();
	Scenario.onSignal(function()
		Debug.console(me .. " board tokens: " .. Scenario.tokens("board.image") .. " (end)");
	end);
	Debug.console("in the session as " .. me);
end

-- QM_SCENARIO_STEPS "ink": the host shows the public record "board" in its window at 100,100, with a
-- short line of ink; at the first cue that finds the board's ink, a client inks a block over the middle of
-- the board.
local function inkSteps()
	if User.isHost() then
		Scenario.imageSetup("board.image", "images/board.png", Scenario.getEnv("QM_SCENARIO_PICTURE"));
		Scenario.imageStroke("board.image", 0, 0, 0, {2, 2, 6, 2});
		Interface.openWindow("board", "board").setPosition(100, 100);
		Debug.console("in the session as the host");
		-- At a cue, whether the client's ink has reached the host's record of the board: what the test
		-- then looks for on the host's screen.
		local own = Scenario.imageLayer("board.image", 0);
		Scenario.onSignal(function()
			if Scenario.imageLayer("board.image", 0) ~= own then
				Debug.console("the host has the client's ink");
			end
		end);
		return;
	end
	Debug.console("in the session as " .. User.getUsername());
	local inked = false;
	Scenario.onSignal(function()
		if inked or not Scenario.imageLayer("board.image", 0) then
			return;
		end
		inked = true;
		local points = {};
		for y = 32, 96 do
			local left, right = 32, 96;
			if y % 2 == 1 then
				left, right = right, left;
			end
			table.insert(points, left);
			table.insert(points, y);
			table.insert(points, right);
			table.insert(points, y);
		end
		Scenario.imageStroke("board.image", 0, 0, 0, points);
		Debug.console("client inked the board");
	end);
end

-- QM_SCENARIO_STEPS "freehand": the host shows the public record "board" with a short line of ink. The
-- program named by QM_SCENARIO_DRAWER ("host", or a player's name) opens the board's window at 100,100 with
-- the paint tool at the first cue that finds the board's drawing, for the test to draw on with the mouse.
-- Every program reports its drawing at each cue.
local function freehandSteps()
	local me = "host";
	if User.isHost() then
		Scenario.imageSetup("board.image", "images/board.png", Scenario.getEnv("QM_SCENARIO_PICTURE"));
		Scenario.imageStroke("board.image", 0, 0, 0, {2, 2, 6, 2});
		Debug.console("in the session as the host");
	else
		me = User.getUsername();
		Debug.console("in the session as " .. me);
	end
	local opened = false;
	Scenario.onSignal(function()
		local drawing = Scenario.imageLayer("board.image", 0);
		if Scenario.getEnv("QM_SCENARIO_DRAWER") == me and drawing and not opened then
			opened = true;
			local board = Interface.openWindow("board", "board");
			board.setPosition(100, 100);
			board.image.setDrawingTool("paint");
			Debug.console(me .. " holds the paint tool");
		end
		Debug.console(me .. " drawing: " .. tostring(drawing));
	end);
end

-- QM_SCENARIO_STEPS "everyone": the host shares the public record "board" with no drawing (or the one in the
-- file QM_SCENARIO_DRAWING names), and holds it open only once it opens its window. A program with
-- QM_SCENARIO_PAINTS set opens the board's window at 100,100 with the paint tool at its first cue, for the
-- test to draw on with the mouse; one with QM_SCENARIO_SCRIBBLE set inks a short line of its own at every
-- cue after the first. Every program reports its drawing at each cue; a cue to report only (SIGUSR2) does
-- nothing else and is not counted.
local function everyoneSteps()
	local me = "host";
	if User.isHost() then
		local picture = Scenario.getEnv("QM_SCENARIO_PICTURE");
		local drawing = Scenario.getEnv("QM_SCENARIO_DRAWING");
		Scenario.imageSetup("board.image", "images/board.png", picture, true, false, drawing);
		Debug.console("in the session as the host");
	else
		me = User.getUsername();
		Debug.console("in the session as " .. me);
	end
	local cues = 0;
	Scenario.onSignal(function(reportOnly)
		if not reportOnly then
			cues = cues + 1;
			if cues == 1 and Scenario.getEnv("QM_SCENARIO_PAINTS") then
				local board = Interface.openWindow("board", "board");
				board.setPosition(100, 100);
				board.image.setDrawingTool("paint");
				Debug.console(me .. " holds the paint tool");
			elseif cues > 1 and Scenario.getEnv("QM_SCENARIO_SCRIBBLE") then
				local x = 8 + (cues * 37) % 100;
				local y = 8 + (cues * 53) % 100;
				Scenario.imageStroke("board.image", 0, 0, 0, {x, y, x + 15, y + 4, x + 6, y + 17});
			end
		end
		-- With QM_SCENARIO_LAYER_DUMP set, the drawing's alphas go to that file too, for the test to say
		-- where two copies differ.
		local drawing = Scenario.imageLayer("board.image", 0, Scenario.getEnv("QM_SCENARIO_LAYER_DUMP"));
		Debug.console(me .. " drawing: " .. tostring(drawing));
	end);
end

-- QM_SCENARIO_STEPS "desktop": the host opens the board's window over the panel "strip" while the scripts
-- start, before the desktop has its panels.
local function desktopSteps()
	Scenario.imageSetup("board.image", "images/board.png", Scenario.getEnv("QM_SCENARIO_PICTURE"));
	Interface.openWindow("board", "board").setPosition(310, 10);
	Debug.console("in the session as the host");
end

function onInit()
	local steps = Scenario.getEnv("QM_SCENARIO_STEPS");
	if steps == "desktop" then
		desktopSteps();
		return;
	end
	if steps == "share" then
		shareSteps();
		return;
	elseif steps == "moves" then
		movesSteps();
		return;
	elseif steps == "ink" then
		inkSteps();
		return;
	elseif steps == "freehand" then
		freehandSteps();
		return;
	elseif steps == "everyone" then
		everyoneSteps();
		return;
	end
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
			-- On request the host inks the huge map, whose drawing takes the map's size once it has loaded.
			if Scenario.getEnv("QM_SCENARIO_INK_HUGE") then
				Scenario.imageStroke("huge", 0, 0, 0, {2, 2, 6, 2});
				Debug.console("host huge drawing: " .. tostring(Scenario.imageLayer("huge", 0)));
			end
		end
		Scenario.onSignal(function()
			Debug.console("host pointers: " .. Scenario.imagePointers("map"));
			Debug.console("host tokens: " .. Scenario.tokens("map"));
		end);
		Debug.console("in the session as the host");
		return;
	end
	Debug.console("in the session as " .. User.getUsername());
	-- A player who only watches reports the pointers as it draws them.
	if Scenario.getEnv("QM_SCENARIO_WATCHER") then
		Scenario.onSignal(function()
			Debug.console(User.getUsername() .. " pointers: " .. Scenario.imagePointers("map"));
		end);
		return;
	end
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

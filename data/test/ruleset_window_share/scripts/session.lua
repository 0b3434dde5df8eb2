-- Says who entered the session, then runs this process's next step each time the test sends SIGUSR1.
--   host:  1 opens the note and shares it with Ann; 2 shares it with everyone; 3 closes its copy of Ann's
--          sheet; 4 shares a second note with everyone (after Bob's refused shares: a mark that all
--          earlier messages have arrived).
--   Ann:   1 asks the host for a new sheet; 2 shares it; 3 closes her note.
--   Bob:   1 shares the note (not a sheet players control) and Ann's sheet (not his).
-- With QM_SCENARIO_PART "arrivals" the host alone has steps, for players who come and come back: 1 shares a
-- note with everyone and a second one with Ann alone; 2 shares a third note with everyone (a mark that
-- what went to a player before it has arrived).
local user = "";
local step = 0;

local function share(className, path, ...)
	local window = Interface.findWindow(className, path);
	if window == nil then
		Debug.console("no window " .. className .. " " .. path);
		return;
	end
	window.share(...);
	local with = select("#", ...) > 0 and table.concat({ ... }, ",") or "everyone";
	Debug.console("shared " .. className .. " " .. path .. " with " .. with);
end

-- The host makes the first record below "charsheet" for Ann.
local kSheet = "charsheet.id-00001";

local hostSteps = {
	function()
		DB.createNode("notes.first");
		Interface.openWindow("note", "notes.first");
		share("note", "notes.first", "Ann");
	end,
	function()
		share("note", "notes.first");
	end,
	function()
		local window = Interface.findWindow("sheet", kSheet);
		if window then
			window.close();
			Debug.console("closed sheet");
		end
	end,
	function()
		DB.createNode("notes.second");
		Interface.openWindow("note", "notes.second");
		share("note", "notes.second");
	end,
};

local annSteps = {
	function()
		Interface.requestNewClientWindow("sheet", "charsheet");
		Debug.console("asked for a sheet");
	end,
	function()
		share("sheet", kSheet);
	end,
	function()
		local window = Interface.findWindow("note", "notes.first");
		if window then
			window.close();
			Debug.console("closed note");
		end
	end,
};

local function openAndShare(path, ...)
	DB.createNode(path);
	Interface.openWindow("note", path);
	share("note", path, ...);
end

local arrivalSteps = {
	function()
		openAndShare("notes.first");
		openAndShare("notes.second", "Ann");
	end,
	function()
		openAndShare("notes.third");
	end,
};

local bobSteps = {
	function()
		share("note", "notes.first");
		share("sheet", kSheet);
	end,
};

function onInit()
	user = Scenario.getEnv("QM_SCENARIO_USER") or "";
	Debug.console("in the session as " .. (user == "" and "the host" or user));
	local steps = user == "" and hostSteps or (user == "Ann" and annSteps or bobSteps);
	if Scenario.getEnv("QM_SCENARIO_PART") == "arrivals" then
		steps = user == "" and arrivalSteps or {};
	end
	Scenario.onSignal(function()
		step = step + 1;
		if steps[step] then
			steps[step]();
		end
	end);
end

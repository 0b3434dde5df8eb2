-- The steps QM_SCENARIO_STEPS chooses:
--   "version"   logs the campaign's version records as the session starts and ends the program;
--   "reload"    asks for another reload each time the ruleset loads, for ever;
--   "export"    when cued (SIGUSR1), gives four nodes pictures of the same names in different token folders
--               and exports them as the module "Book";
--   "book"      when cued, logs the pictures of those nodes in the loaded module "Book" and whether each
--               names a picture the program has;
--   "wideset"   as the ruleset starts, searches 20,000 bytes for a set of sixteen million: a match that
--               reads the whole set at every byte it tries;
--   "compare", "sort", "quote", "date"
--               as the ruleset starts, runs a call that costs seconds each time, for ever: comparisons of
--               16 MB of zero bytes, a sort of them, quoting 32 MB, a date of a million conversions;
--   otherwise   when cued, logs where the mouse is.
local tokens = {
	orc = "tokens/shared/orc.png",
	hostorc = "tokens/host/orc.png",
	x = "tokens/shared/campaign/x.png",
	campaignx = "campaign/tokens/x.png",
};
local names = { "orc", "hostorc", "x", "campaignx" };

local costly = {
	compare = function()
		local a = string.rep("\0", 2 ^ 24);
		local b = a;
		while true do
			local _ = a < b;
		end
	end,
	sort = function()
		local s = string.rep("\0", 2 ^ 24);
		local list = {};
		for i = 1, 300 do
			list[i] = s;
		end
		while true do
			table.sort(list);
		end
	end,
	quote = function()
		local s = string.rep("\0", 2 ^ 25);
		while true do
			pcall(string.format, "%q", s);
		end
	end,
	date = function()
		local format = string.rep("%c", 2 ^ 20);
		while true do
			os.date(format);
		end
	end,
};

local function logVersions()
	local major, minor = DB.getVersion();
	local release, releaseMinor, majors, minors = DB.getRulesetVersion();
	local list = {};
	for name, number in pairs(majors) do
		table.insert(list, name .. "=" .. number .. "." .. minors[name]);
	end
	table.sort(list);
	Debug.console("campaign version " .. major .. "." .. minor .. ", ruleset release " .. release .. "." ..
		releaseMinor .. " (" .. table.concat(list, " ") .. ")");
end

local function exportBook()
	for _, name in ipairs(names) do
		DB.setValue("npcs." .. name .. ".token", "token", tokens[name]);
	end
	Debug.console("exported: " ..
		tostring(Module.export("Book", "Tests", "Gm", "book", "", { ["npcs"] = "npcs" }, nil, false)));
end

local function logBook()
	for _, name in ipairs(names) do
		local value = DB.getValue("npcs." .. name .. ".token@Book") or "";
		Debug.console("book token " .. name .. ": " .. value .. " " .. tostring(Interface.isToken(value)));
	end
end

function onInit()
	local steps = Scenario.getEnv("QM_SCENARIO_STEPS") or "";
	if steps == "version" then
		logVersions();
		Scenario.exit();
	elseif steps == "reload" then
		Debug.console("asking for another reload");
		Scenario.reload(true, false);
	elseif steps == "export" then
		Scenario.onSignal(exportBook);
	elseif steps == "book" then
		Scenario.onSignal(logBook);
	elseif costly[steps] then
		Debug.console("costly call begins");
		costly[steps]();
		Debug.console("costly call ended");
	elseif steps == "wideset" then
		Debug.console("wide set search begins");
		local found = string.find(string.rep("c", 20000), "[" .. string.rep("b", 2 ^ 24) .. "a]");
		Debug.console("wide set search found " .. tostring(found));
	else
		Scenario.onSignal(function()
			local x, y = Input.getMousePosition();
			Debug.console("mouse at " .. x .. " " .. y);
		end);
	end
	Debug.console("StartSteps is ready");
end

-- The host allows "Tales" to its players without loading it itself. A player asks for it as soon as the
-- host allows it; when the host cannot send its files the player says so, and on the test's signal asks
-- again, then says what it reads there.
local user;
local asked = false;

local function onPlayerModuleUpdated(name)
	if name ~= "Tales" then
		return;
	end
	local info = Module.getModuleInfo("Tales");
	if info.loaded then
		Debug.console(user .. " sees " .. tostring(DB.getValue("tales.ford.name@Tales")));
	elseif info.permission == "allow" and not info.loading then
		if asked then
			Debug.console(user .. " could not fetch Tales");
		else
			asked = true;
			Module.activate("Tales");
		end
	end
end

local function onPlayerSignal()
	Module.activate("Tales");
	Debug.console(user .. " asks for Tales again: loading " .. tostring(Module.getModuleInfo("Tales").loading));
end

local function onHostDesktopInit()
	local info = Module.getModuleInfo("Tales");
	Debug.console("host shares Tales: " .. info.permission .. ", loaded " .. tostring(info.loaded));
	Debug.console("in the session as the host");
end

function onInit()
	user = Scenario.getEnv("QM_SCENARIO_USER");
	if user == nil or user == "" then
		Interface.onDesktopInit = onHostDesktopInit;
	else
		Module.onModuleAdded = onPlayerModuleUpdated;
		Module.onModuleUpdated = onPlayerModuleUpdated;
		Scenario.onSignal(onPlayerSignal);
		Debug.console("in the session as " .. user);
	end
end

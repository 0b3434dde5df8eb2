-- The host finds "Lore", whose player data is allowed, loaded by the campaign's module state before its
-- desktop is built, reads which ruleset release the module's data carry, notes a player's request for a
-- module the host does not have ("Trigger", which the player holds), and revokes "Lore" when the test
-- signals it to. A player
-- loads "Lore" with the files the host sends as soon as the host allows it, says what it reads there, and
-- says when its copy has gone again.
local user;
local loadedOnce = false;

local function onHostModuleAdded(name)
	if name == "Trigger" then
		Debug.console("host heard of Trigger");
	end
end

local function onHostSignal()
	Module.setModulePermissions("Lore", false, nil);
	Debug.console("host revoked Lore");
end

local function onPlayerModuleUpdated(name)
	if name ~= "Lore" then
		return;
	end
	local info = Module.getModuleInfo("Lore");
	if info.permission == "allow" and not info.loaded and not loadedOnce then
		Module.activate("Lore");
	elseif info.loaded and not loadedOnce then
		loadedOnce = true;
		Debug.console(user .. " sees " .. tostring(DB.getValue("spells.light.name@Lore")));
	elseif loadedOnce and not info.loaded then
		if DB.findNode("spells.light.name@Lore") == nil then
			Debug.console(user .. " no longer has Lore");
		end
	end
end

local function onHostModuleLoad(name)
	Debug.console("host loaded " .. name);
end

local function onHostDesktopInit()
	local info = Module.getModuleInfo("Lore");
	Debug.console("host desktop sees Lore loaded: " .. tostring(info.loaded));
	-- The module's data name no ruleset release: they take the campaign's, here the ruleset's own.
	DB.updateVersion();
	local major, minor = DB.getRulesetVersion("Lore");
	Debug.console("Lore ruleset release " .. major .. "." .. minor);
	Debug.console("host shares Lore: " .. info.permission);
	Debug.console("in the session as the host");
end

function onInit()
	user = Scenario.getEnv("QM_SCENARIO_USER");
	if user == nil or user == "" then
		Module.onModuleAdded = onHostModuleAdded;
		Module.onModuleLoad = onHostModuleLoad;
		Interface.onDesktopInit = onHostDesktopInit;
		Scenario.onSignal(onHostSignal);
	else
		-- The host's first announcement adds the module; later ones update it.
		Module.onModuleAdded = onPlayerModuleUpdated;
		Module.onModuleUpdated = onPlayerModuleUpdated;
		Debug.console("in the session as " .. user);
	end
end

-- Host and player both have the module "Atlas" (the ford and the tower). The host loads it from the
-- campaign's module state and renames the ford; the tower it keeps to itself. Each signal moves the role on
-- by one step: the host shares the ford, renames it again (with QM_SCENARIO_DELETE set: deletes it), then
-- unloads the module; the player loads its own copy of the module, then unloads it, and later signals have
-- it say what it sees. Each says what it sees of the ford and the tower.
local user;
local step = 0;
local loaded = false;
local heard = false;

local function describe()
	return "ford " .. tostring(DB.getValue("places.ford.name@Atlas")) .. ", tower " ..
		tostring(DB.getValue("places.tower.name@Atlas"));
end

local function onHostDesktopInit()
	DB.setValue("places.ford.name@Atlas", "string", "Ford 2.0");
	Debug.console("in the session as the host: " .. describe());
end

local function onHostSignal()
	step = step + 1;
	if step == 1 then
		DB.setPublic("places.ford@Atlas", true);
		Debug.console("host shared the ford: " .. describe());
	elseif step == 2 and Scenario.getEnv("QM_SCENARIO_DELETE") then
		DB.deleteNode("places.ford@Atlas");
		Debug.console("host deleted the ford: " .. describe());
	elseif step == 2 then
		DB.setValue("places.ford.name@Atlas", "string", "Ford 3.0");
		Debug.console("host renamed the ford: " .. describe());
	elseif step == 3 then
		Module.deactivate("Atlas");
		Debug.console("host unloaded Atlas: " .. describe());
	end
end

local function onPlayerSignal()
	step = step + 1;
	if step == 1 then
		Module.activate("Atlas");
	elseif step == 2 then
		Debug.console(user .. " unloads Atlas: " .. describe());
		Module.deactivate("Atlas");
	else
		Debug.console(user .. " sees " .. describe());
	end
end

local function onPlayerModuleUpdated(name)
	if name ~= "Atlas" then
		return;
	end
	local info = Module.getModuleInfo("Atlas");
	if not heard then
		heard = true;
		Debug.console(user .. " heard of Atlas: " .. describe());
	end
	if info.loaded and not loaded then
		loaded = true;
		Debug.console(user .. " loaded Atlas: " .. describe());
	elseif loaded and not info.loaded then
		loaded = false;
		Debug.console(user .. " unloaded Atlas: " .. describe());
	end
end

function onInit()
	user = Scenario.getEnv("QM_SCENARIO_USER");
	if user == nil or user == "" then
		Interface.onDesktopInit = onHostDesktopInit;
		Scenario.onSignal(onHostSignal);
		return;
	end
	Module.onModuleAdded = onPlayerModuleUpdated;
	Module.onModuleUpdated = onPlayerModuleUpdated;
	Scenario.onSignal(onPlayerSignal);
	DB.addHandler("places.ford.name@Atlas", "onUpdate", function(node)
		Debug.console(user .. " sees the ford as " .. tostring(node.getValue()));
	end);
	DB.addHandler("places.ford@Atlas", "onDelete", function()
		Debug.console(user .. " saw the ford go");
	end);
	Debug.console("in the session as " .. user);
end

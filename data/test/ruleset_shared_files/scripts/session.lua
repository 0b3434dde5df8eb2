-- One program of several playing this ruleset alone on one data folder. While the ruleset loads (before
-- the module state is read) it loads the module QM_SCENARIO_MODULE; once the desktop is up it appends
-- QM_SCENARIO_SUFFIX to the name of every character it read, makes the character QM_SCENARIO_CHARACTER,
-- and says which characters and modules it holds. The test ends it (SIGTERM), which saves.
local name = "?";

local function joined(list)
	table.sort(list);
	return table.concat(list, ",");
end

local function onDesktopInit()
	local suffix = Scenario.getEnv("QM_SCENARIO_SUFFIX");
	local names = {};
	for _, character in ipairs(User.getLocalIdentities()) do
		local node = character.databasenode;
		local current = DB.getValue(node, "name", "");
		if suffix and suffix ~= "" then
			current = current .. suffix;
			DB.setValue(node, "name", "string", current);
		end
		table.insert(names, current);
	end
	local made = Scenario.getEnv("QM_SCENARIO_CHARACTER");
	if made and made ~= "" then
		DB.setValue(User.createLocalIdentity(), "name", "string", made);
		table.insert(names, made);
	end
	local modules = {};
	for _, module in ipairs(Module.getModules()) do
		if Module.getModuleInfo(module).loaded then
			table.insert(modules, module);
		end
	end
	Debug.console("shared " .. name .. ": characters " .. joined(names) .. "; modules " .. joined(modules));
end

function onInit()
	name = Scenario.getEnv("QM_SCENARIO_NAME") or "?";
	local module = Scenario.getEnv("QM_SCENARIO_MODULE");
	if module and module ~= "" then
		Module.activate(module);
	end
	Interface.onDesktopInit = onDesktopInit;
end

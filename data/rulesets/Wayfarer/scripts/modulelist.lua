-- The list of modules: a row for each module the Module package lists, kept up to date from its events.
-- The handlers belong to this window; they go when it closes.

local function findRow(sName)
	for _, row in ipairs(list.getWindows()) do
		if row.getModule() == sName then
			return row;
		end
	end
	return nil;
end

-- Adds rows for modules not shown yet and closes those of modules no longer listed (a player's list
-- holds only what the host allows).
function showModules()
	local aListed = {};
	for _, sName in ipairs(Module.getModules()) do
		aListed[sName] = true;
		if not findRow(sName) then
			list.createWindow().setModule(sName);
		end
	end
	for _, row in ipairs(list.getWindows()) do
		if not aListed[row.getModule()] then
			row.close();
		end
	end
end

local function onModuleChanged(sName)
	showModules();
	local row = findRow(sName);
	if row then
		row.update();
	end
end

function onInit()
	Module.onModuleAdded = onModuleChanged;
	Module.onModuleUpdated = onModuleChanged;
	showModules();
end

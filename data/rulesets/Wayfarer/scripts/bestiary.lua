-- The bestiary: the creatures ("bestiary" records) of every loaded module, sorted by name; a row's link
-- opens the creature on the character sheet.

local function sortByName(a, b)
	return DB.getValue(a, "name", "") < DB.getValue(b, "name", "");
end

function showCreatures()
	list.closeAll();
	local aCreatures = {};
	for _, sModule in ipairs(Module.getModules()) do
		local tInfo = Module.getModuleInfo(sModule);
		if tInfo and tInfo.loaded then
			for _, node in pairs(DB.getChildren("bestiary@" .. sModule)) do
				table.insert(aCreatures, node);
			end
		end
	end
	table.sort(aCreatures, sortByName);
	for _, node in ipairs(aCreatures) do
		list.createWindow(node);
	end
end

local function onModuleChanged()
	showCreatures();
end

function onInit()
	Module.onModuleUpdated = onModuleChanged;
	showCreatures();
end

-- The bestiary: the creatures ("bestiary" records) of every loaded module, sorted by name by the list; a
-- row's link opens the creature on the character sheet.

function showCreatures()
	list.closeAll();
	for _, sModule in ipairs(Module.getModules()) do
		local tInfo = Module.getModuleInfo(sModule);
		if tInfo and tInfo.loaded then
			for _, node in pairs(DB.getChildren("bestiary@" .. sModule)) do
				list.createWindow(node);
			end
		end
	end
end

local function onModuleChanged()
	showCreatures();
end

function onInit()
	Module.onModuleUpdated = onModuleChanged;
	showCreatures();
end

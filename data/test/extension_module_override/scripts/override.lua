-- Once the campaign's modules are loaded: what the note of the module "A & B" holds, then a change of it.
local function onDesktopInit()
	Scenario.onSignal(function()
		Scenario.exit();
	end);
	Debug.console("override: loaded " .. tostring(Module.getModuleInfo("A & B").loaded));
	Debug.console("override: note " .. tostring(DB.getValue("notes.first@A & B")));
	DB.setValue("notes.first@A & B", "string", "changed by the campaign");
end

function onInit()
	Interface.onDesktopInit = onDesktopInit;
end

-- The first session asks the user where to save (the save dialog) and exports the notes there; the second
-- exports to the same file (QM_SCENARIO_CHOSEN) without asking. Each says how the export went and returns
-- to the launcher.
local function onDesktopInit()
	DB.setValue("notes.first.text", "string", "kept");
	local step = Scenario.nextStep();
	local path;
	if step == 2 then
		path = Interface.dialogFileSave();
	else
		path = Scenario.getEnv("QM_SCENARIO_CHOSEN");
	end
	local ok, err = pcall(DB.export, path, "notes");
	Debug.console("session " .. step .. " export to " .. tostring(path) .. ": " .. tostring(ok) ..
		(ok and "" or " (" .. tostring(err) .. ")"));
	Scenario.returnToLauncher();
end

function onInit()
	Interface.onDesktopInit = onDesktopInit;
end

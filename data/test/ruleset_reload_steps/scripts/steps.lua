-- Each onInit is one step. The package table is made anew by every ruleset load, so "loadedAt" tells
-- whether the scripts were reloaded; the node "scenario.mark" tells whether the database was.
local function state()
	local mark = DB.findNode("scenario.mark");
	local kept = "none";
	if mark then
		kept = mark.getValue();
	end
	return "scripts from step " .. tostring(loadedAt) .. ", db mark " .. tostring(kept);
end

function onInit()
	local step = Scenario.nextStep();
	Debug.console("session step " .. step .. ": " .. state() .. ", base " .. tostring(ReloadBase.name));
	if not loadedAt then
		loadedAt = step;
	end
	local mark = DB.findNode("scenario.mark");
	if not mark then
		mark = DB.createNode("scenario.mark", "number");
		mark.setValue(step);
	end
	if step == 2 then
		Scenario.reload(true, false);
	elseif step == 3 then
		Scenario.reload(false, true);
	elseif step == 4 then
		Scenario.reload(true, true);
	else
		Scenario.returnToLauncher();
	end
end

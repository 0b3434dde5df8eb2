-- QM_SCENARIO_PART "reloads": once the desktop is built, says whether the portrait of "id-00001" from the
-- campaign's portraits folder is an icon and what picture the token value "tokenref" of the campaign's
-- data holds, and whether the Module package knows the module "Annals"; then reloads the ruleset alone,
-- the data alone, and both, saying the same after each.
-- QM_SCENARIO_PART "link": follows the signpost's link into the module "Annals", which is not loaded;
-- the module handler loads it, and the record's window opens.
-- Either way it returns to the launcher at the end.
local stages = { "session start", "ruleset reload", "data reload", "full reload" };

local function onUnloadedReference(module, class, path)
	Debug.console("unloaded reference into " .. module .. ": " .. class .. " " .. path);
	Module.activate(module);
	return true;
end

local function followLink()
	Debug.console("Annals loaded before the link: " .. tostring(Module.getModuleInfo("Annals").loaded));
	local signpost = Interface.openWindow("signpost", "");
	local window = signpost.link.activate();
	if window then
		local node = window.getDatabaseNode();
		Debug.console("opened " .. window.getClass() .. " on " .. node.getPath() .. ": " ..
			tostring(DB.getValue(node, "name")));
	else
		Debug.console("the link opened nothing");
	end
	Debug.console("Annals loaded after the link: " .. tostring(Module.getModuleInfo("Annals").loaded));
end

local function onDesktopInit()
	if Scenario.getEnv("QM_SCENARIO_PART") == "link" then
		followLink();
		Scenario.returnToLauncher();
		return;
	end
	-- The launcher took step 1.
	local stage = Scenario.nextStep() - 1;
	Debug.console(stages[stage] .. ": portrait " .. tostring(Interface.isIcon("portrait_id-00001_chat")) ..
		", token value " .. tostring(Scenario.tokenValue("tokenref")) .. ", module Annals known " ..
		tostring(Module.getModuleInfo("Annals") ~= nil));
	if stage == 1 then
		Scenario.reload(true, false);
	elseif stage == 2 then
		Scenario.reload(false, true);
	elseif stage == 3 then
		Scenario.reload(true, true);
	else
		Scenario.returnToLauncher();
	end
end

function onInit()
	Module.onUnloadedReference = onUnloadedReference;
	Interface.onDesktopInit = onDesktopInit;
	Debug.console("in the session as the host");
end

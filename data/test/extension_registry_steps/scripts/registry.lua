-- Sets the listed GlobalRegistry entries at the test's cue, then ends the program (which saves them).
local function setEntries(list)
	for key, value in string.gmatch(list, "([^,=]+)=([^,]*)") do
		local outer, inner = string.match(key, "^([^.]+)%.(.+)$");
		local stored = value ~= "" and value or nil;
		if outer then
			GlobalRegistry[outer] = GlobalRegistry[outer] or {};
			GlobalRegistry[outer][inner] = stored;
		else
			GlobalRegistry[key] = stored;
		end
	end
end

local function onDesktopInit()
	local campaign = Scenario.getEnv("QM_SCENARIO_CAMPAIGN") or "";
	Scenario.onSignal(function()
		setEntries(Scenario.getEnv("QM_SCENARIO_REGISTRY") or "");
		Debug.console("registry: " .. campaign .. " set");
		Scenario.exit();
	end);
	Debug.console("registry: " .. campaign .. " ready");
end

function onInit()
	Interface.onDesktopInit = onDesktopInit;
end

-- QM_SCENARIO_ROLE "host" hosts the campaign QM_SCENARIO_CAMPAIGN ("NetCampaign" when not given) on the
-- ruleset QM_SCENARIO_RULESET (NetSteps when not given) with the password QM_SCENARIO_HOST_PASSWORD ("pw"
-- when not given; empty for a game without one), to be played alone when QM_SCENARIO_ALONE is "1", and the
-- extensions that QM_SCENARIO_EXTENSION names (separated by commas) when it is given; the role "lister"
-- says which extensions the campaign keeps; any other role joins QM_SCENARIO_ADDRESS (127.0.0.1 when not
-- given) as QM_SCENARIO_USER with QM_SCENARIO_PASSWORD. Back in the launcher after the session, or
-- refused (a host says why), it ends the program.
function onInit()
	local step = Scenario.nextStep();
	if Scenario.getEnv("QM_SCENARIO_ROLE") == "lister" then
		Debug.console("NetCampaign extensions: " ..
			table.concat(Launcher.getCampaignExtensions("NetCampaign"), ","));
		Launcher.exit();
		return;
	end
	if step > 1 then
		Debug.console("back in the launcher");
		-- What the launcher says of why the game ended, when it ended without the user asking.
		Debug.console("session end reason: " .. Launcher.getSessionEndReason());
		-- What the session's user held must not outlive the session.
		Debug.console("local user in the launcher: " .. Scenario.localUser());
		Launcher.exit();
		return;
	end
	if Scenario.getEnv("QM_SCENARIO_ROLE") == "host" then
		local extensions = {};
		for name in string.gmatch(Scenario.getEnv("QM_SCENARIO_EXTENSION") or "", "[^,]+") do
			table.insert(extensions, name);
		end
		local ruleset = Scenario.getEnv("QM_SCENARIO_RULESET") or "NetSteps";
		local alone = Scenario.getEnv("QM_SCENARIO_ALONE") == "1";
		local password = Scenario.getEnv("QM_SCENARIO_HOST_PASSWORD") or "pw";
		local campaign = Scenario.getEnv("QM_SCENARIO_CAMPAIGN") or "NetCampaign";
		local started, why = Launcher.startHost(campaign, ruleset, "Gm", extensions, password, alone);
		if not started then
			Debug.console("host refused: " .. tostring(why));
			Launcher.exit();
		end
	else
		Launcher.startClient(Scenario.getEnv("QM_SCENARIO_ADDRESS") or "127.0.0.1", nil,
			Scenario.getEnv("QM_SCENARIO_USER"), onJoinResult,
			onJoinProgress, Scenario.getEnv("QM_SCENARIO_PASSWORD"));
	end
end

function onJoinResult(_, text, code)
	Debug.console("join refused (" .. tostring(code) .. "): " .. tostring(text));
	Launcher.exit();
end

-- The download's progress as the launcher shows it: what the host announced and what has arrived, in KB.
local lastReport = "";
function onJoinProgress(_, done, totalKB, receivedKB)
	local report = "join download " .. (done and "done" or "under way") .. ": " .. tostring(totalKB) ..
		" KB announced, " .. tostring(receivedKB) .. " KB received";
	if report ~= lastReport then
		lastReport = report;
		Debug.console(report);
	end
end

-- Says who entered the session, so that the test can wait for every user.
function onInit()
	local user = Scenario.getEnv("QM_SCENARIO_USER");
	if user == nil or user == "" then
		user = "the host";
	end
	Debug.console("in the session as " .. user);
end

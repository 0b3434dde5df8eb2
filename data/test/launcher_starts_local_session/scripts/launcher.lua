-- The first time the launcher runs it starts a local session on the ruleset the test copied into the
-- data directory; any later time (back from the session) it ends the program.
function onInit()
	local step = Scenario.nextStep();
	Debug.console("launcher step " .. step .. ", extensions " .. #Extension.getExtensions());
	if step == 1 then
		Launcher.startLocal("ReloadSteps", false, { "SideRules" });
	else
		Launcher.exit();
	end
end

-- Logs one line through the Debug package, then closes the program as the launcher's exit does.
function onInit()
	Debug.console("test launcher ran");
	Launcher.exit();
end

-- Closes the program as the launcher's exit does.
function onInit()
	Launcher.exit();
end

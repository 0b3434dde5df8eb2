-- Back to the launcher once the desktop is built (its resources have been checked by then).
function onInit()
	Interface.onDesktopInit = function()
		Debug.console("desktop built");
		Scenario.returnToLauncher();
	end
end

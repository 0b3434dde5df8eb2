-- The content has loaded: the session ends without drawing a text in any of its fonts.
function onInit()
	Debug.console("fonts loaded");
	Scenario.returnToLauncher();
end

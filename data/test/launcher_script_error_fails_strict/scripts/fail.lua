-- Raises a script error at start-up.
function onInit()
	error("planted failure");
end

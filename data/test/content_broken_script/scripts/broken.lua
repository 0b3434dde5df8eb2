-- The parameter list is never closed: the content check must report a syntax error on line 3.
function onInit(
	Debug.console("never compiled");
end

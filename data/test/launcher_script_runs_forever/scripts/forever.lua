-- Says that it began, then matches a pattern that backtracks for hours, over and over.
function onInit()
	Debug.console("endless script begins");
	local subject = ("a"):rep(34);
	local pattern = ("a?"):rep(34) .. ("a"):rep(34);
	while true do
		subject:find(pattern);
	end
end

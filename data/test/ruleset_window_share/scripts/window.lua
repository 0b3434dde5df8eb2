-- Says which window opened, so that the test can tell which process sees which window.
function onInit()
	local node = getDatabaseNode();
	Debug.console("window open: " .. getClass() .. " " .. (node and node.getPath() or ""));
end

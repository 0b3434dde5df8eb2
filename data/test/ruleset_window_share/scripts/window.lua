-- Says which window opened, so that the test can tell which process sees which window.
function onInit()
	local node = self.getDatabaseNode();
	Debug.console("window open: " .. self.getClass() .. " " .. (node and node.getPath() or ""));
end

-- The map window: the tool bar sets the map's tool, and shows which tool the map has.

-- Tool button name -> the map's cursor mode it stands for.
local aModes = {
	reveal = "unmask",
	hide = "mask",
	draw = "draw",
	erase = "erase",
	select = "select",
};

function onInit()
	-- Only the host edits the fog.
	if not User.isHost() and not User.isLocal() then
		self.reveal.setVisible(false);
		self.hide.setVisible(false);
	end
	showTool(self.image.getCursorMode());
end

-- A press on the map's present tool puts it down; a press on another picks that one up.
function chooseTool(sName)
	local sMode = aModes[sName];
	if self.image.getCursorMode() == sMode then
		self.image.setCursorMode();
	else
		self.image.setCursorMode(sMode);
	end
	showTool(self.image.getCursorMode());
end

function showTool(sMode)
	for sName, sToolMode in pairs(aModes) do
		self[sName].setValue(sToolMode == sMode and 1 or 0);
	end
end

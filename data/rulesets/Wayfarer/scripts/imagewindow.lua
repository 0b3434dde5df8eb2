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

-- Wayfarer's maps are drawn for squares of 32 pixels; a map without a grid takes that size.
local DEFAULT_SQUARE = 32;

-- A picture larger than a grid square becomes a token that fits one; the wheel over it scales it from
-- there. The host sizes the tokens (or the player alone); a token whose size was set is left as it is.
function fitToken(token)
	if (not User.isHost() and not User.isLocal()) or token.getScale() ~= 1 then
		return;
	end
	local nSquare = DEFAULT_SQUARE;
	if self.image.hasGrid() then
		nSquare = self.image.getGridSize();
	end
	local nWidth, nHeight = token.getImageSize();
	local nSide = math.max(nWidth or 0, nHeight or 0);
	if nSquare > 0 and nSide > nSquare then
		token.setScale(nSquare / nSide);
	end
end

-- Renaming the map is a deliberate act: the title takes the keys only after a double-click, and only for
-- whoever may change the map's record. Enter or a click on the map keeps the new name; Escape (or
-- anything else that takes the keys from the title) puts the old one back.
local sNameBefore = nil;
local bKeepName = false;

function startRenaming()
	self.name.setReadOnly(false);
	if self.name.isReadOnly() then
		self.name.setReadOnly(true);
		return false;
	end
	sNameBefore = self.name.getValue();
	bKeepName = false;
	self.name.setFocus();
	return true;
end

function stopRenaming()
	if self.name.hasFocus() then
		bKeepName = true;
		self.name.setFocus(false);
	end
end

-- The title has lost the keys.
function endRenaming()
	if not bKeepName and sNameBefore and self.name.getValue() ~= sNameBefore then
		self.name.setValue(sNameBefore);
	end
	sNameBefore = nil;
	bKeepName = false;
	self.name.setReadOnly(true);
end

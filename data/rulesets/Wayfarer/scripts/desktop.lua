-- Where Wayfarer's windows open (the package "Desktop"): a window that would open exactly over another
-- window of its class (a second character's sheet, a second map) opens a step down and to the right of
-- it instead, so that both can be seen and taken.

local STEP = 28;

function onInit()
	Interface.onWindowOpened = cascade;
	Interface.onDesktopInit = openChat;
end

-- The chat opens with the desktop, where it was left the last time.
function openChat()
	Interface.openWindow("chat", "");
end

-- Whether another window of the class lies with its top left corner at x, y.
local function isTaken(window, sClass, x, y)
	for _, other in ipairs(Interface.getWindows(sClass)) do
		if other ~= window then
			local ox, oy = other.getPosition();
			if ox == x and oy == y then
				return true;
			end
		end
	end
	return false;
end

function cascade(window)
	local sClass = window.getClass();
	local x, y = window.getPosition();
	local nMoved = 0;
	while isTaken(window, sClass, x, y) and nMoved < 20 do
		x, y = x + STEP, y + STEP;
		nMoved = nMoved + 1;
	end
	if nMoved > 0 then
		window.setPosition(x, y);
	end
end

-- When cued (SIGUSR1), logs what the controls of the panel hold: the number, how many dice, the link's
-- class and record, and how far the list is scrolled; then the second number, where the notes window
-- stands and how far its text is scrolled.
local function logState()
	local w = Interface.findWindow("controls", "");
	if not w then
		Debug.console("state: no panel");
		return;
	end
	local class, record = w.link.getValue();
	local _, _, _, _, scroll = w.list.getScrollState();
	local sheet = Interface.findWindow("notesheet", "sheet.one");
	local x, y = sheet.getPosition();
	local _, _, _, _, notes = sheet.notes.getScrollState();
	Debug.console("state: count " .. w.count.getValue() .. ", dice " .. #w.dice.getDice() .. ", link " ..
		(class or "") .. "|" .. (record or "") .. ", scroll " .. scroll .. "; other " .. w.other.getValue() ..
		", sheet " .. x .. "," .. y .. ", notes " .. notes .. ".");
end

function onInit()
	Scenario.onSignal(logState);
	local sheet = Interface.openWindow("notesheet", "sheet.one");
	local text = "";
	for i = 1, 30 do
		text = text .. "<p>Line " .. i .. " of the notes.</p>";
	end
	sheet.notes.setValue(text);
	Debug.console("ReleaseSteps is ready");
end

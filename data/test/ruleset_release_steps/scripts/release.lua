-- When cued (SIGUSR1), logs what the controls of the panel hold: the number, how many dice, the link's
-- class and record, and how far the list is scrolled.
local function logState()
	local w = Interface.findWindow("controls", "");
	if not w then
		Debug.console("state: no panel");
		return;
	end
	local class, record = w.link.getValue();
	local _, _, _, _, scroll = w.list.getScrollState();
	Debug.console("state: count " .. w.count.getValue() .. ", dice " .. #w.dice.getDice() .. ", link " ..
		(class or "") .. "|" .. (record or "") .. ", scroll " .. scroll .. ";");
end

function onInit()
	Scenario.onSignal(logState);
	Debug.console("ReleaseSteps is ready");
end

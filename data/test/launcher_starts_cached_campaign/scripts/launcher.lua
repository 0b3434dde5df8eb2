-- The first time the launcher runs it starts a local session on the campaign its list of cached campaigns
-- names (the test caches one); any later time (back from the session), or when the session is refused (it
-- says why), it ends the program.
function onInit()
	if Scenario.nextStep() == 1 then
		local name = next(Launcher.getLocalCampaignList());
		if name then
			Debug.console("cached campaign " .. name .. " on " .. Launcher.getLocalCampaignList()[name]);
			local started, why = Launcher.startLocal(name, true);
			if started then
				return;
			end
			Debug.console("local session refused: " .. tostring(why));
		end
	end
	Launcher.exit();
end

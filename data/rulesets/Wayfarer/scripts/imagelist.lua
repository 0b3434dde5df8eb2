-- The map list's hint: where maps come from, as this user can act on it. The host puts pictures into the
-- campaign's images folder (the button opens and names it) or loads a module; a player gets the maps the
-- game master shares and those of the modules the player may load; a ruleset played without a campaign
-- has the modules' maps alone.

local IMAGE_FOLDER = "images";
local MODULES = "or load a module that holds maps.";

function onInit()
	if User.isHost() then
		self.hint.setValue("Your maps: put pictures into " .. IMAGE_FOLDER .. "/ in this campaign's folder," ..
			" which the button opens, " .. MODULES);
		self.openfolder.setVisible(true);
	elseif User.isLocal() then
		self.hint.setValue("Maps come with a campaign: make or choose one in the launcher and play it, " ..
			MODULES);
	else
		self.hint.setValue("The maps the game master shares with you show here, and those of the modules" ..
			" you may load.");
	end
end

-- The folder in the user's file manager; the hint names it as the program has it, and says to open it by
-- hand where no file manager could be started.
function openFolder()
	local bOpened, sFolder = Interface.openCampaignFolder(IMAGE_FOLDER);
	if not sFolder then
		return;
	end
	if bOpened then
		self.hint.setValue("Your maps: put pictures into " .. sFolder .. ", " .. MODULES);
	else
		self.hint.setValue("No file manager could be started: open " .. sFolder .. " by hand and put" ..
			" pictures there, " .. MODULES);
	end
end

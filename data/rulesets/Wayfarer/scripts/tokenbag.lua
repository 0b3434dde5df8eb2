-- The token bag's hint: where the user's own tokens come from, as this user can act on it. The host adds
-- pictures (dropped onto the bag, or put into the host's token folder, which the button opens and names);
-- a player's tokens are the game master's; a ruleset played without a campaign has no tokens.

-- The host's token folder, below the data folder.
local TOKEN_FOLDER = "tokens/host";

function onInit()
	if User.isHost() then
		self.hint.setValue("Your own tokens: drop picture files here, or put them into " .. TOKEN_FOLDER ..
			"/ in your data folder, which the button opens.");
		self.openfolder.setVisible(true);
	elseif User.isLocal() then
		self.hint.setValue("Tokens come with a campaign: make or choose one in the launcher and play it" ..
			" to add your own.");
	else
		self.hint.setValue("The game master's tokens show here: ask the game master for the pictures you" ..
			" want to play with.");
	end
end

-- The folder in the user's file manager; the hint names it as the program has it, and says to open it by
-- hand where no file manager could be started.
function openFolder()
	local bOpened, sFolder = Interface.openDataFolder(TOKEN_FOLDER);
	if not sFolder then
		return;
	end
	if bOpened then
		self.hint.setValue("Your own tokens: drop picture files here, or put them into " .. sFolder .. ".");
	else
		self.hint.setValue("No file manager could be started: open " .. sFolder .. " by hand and put" ..
			" pictures there, or drop picture files here.");
	end
end

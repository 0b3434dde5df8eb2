-- The portrait chooser: the pictures of the user's portrait folder, one at a time.

local aFiles = {};
local nShown = 0;

function onInit()
	aFiles = User.getPortraitFileList();
	if #aFiles == 0 then
		-- Scripts learn where the data folder lies only as the button opens it: until then the folder is named
		-- by its place in the data folder, and the button's answer names it whole.
		self.file.setValue("No pictures yet: put some into portraits/ in your data folder, which the" ..
			" button opens, and open this again.");
		self.use.setVisible(false);
		self.openfolder.setVisible(true);
		return;
	end
	show(1);
end

-- Shows the picture at the index, counted round the list both ways.
function show(nIndex)
	nShown = (nIndex - 1) % #aFiles + 1;
	self.candidate.setFile(aFiles[nShown]);
	self.file.setValue(aFiles[nShown]);
end

function step(nBy)
	if #aFiles > 0 then
		show(nShown + nBy);
	end
end

-- The portrait folder in the user's file manager; the line under the picture names it as the program has
-- it, to be opened by hand where no file manager could be started.
function openFolder()
	local bOpened, sFolder = Interface.openDataFolder("portraits");
	if not sFolder then
		return;
	end
	if bOpened then
		self.file.setValue("Put pictures into " .. sFolder .. " and open this again.");
	else
		self.file.setValue("No file manager could be started: open " .. sFolder .. " by hand, put pictures" ..
			" there and open this again.");
	end
end

-- The character of this window takes the picture shown; the host and the other players get it too.
function usePortrait()
	if nShown > 0 then
		self.candidate.activate(self.getDatabaseNode());
		self.close();
	end
end

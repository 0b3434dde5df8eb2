-- The portrait chooser: the pictures of the user's portrait folder, one at a time.

local aFiles = {};
local nShown = 0;

function onInit()
	aFiles = User.getPortraitFileList();
	if #aFiles == 0 then
		-- Scripts are not told the data folder: this is where it lies unless another was chosen.
		self.file.setValue("No pictures yet: put some into ~/.local/share/quillmoor/portraits/ and open" ..
			" this again.");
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

-- The portrait folder in the user's file manager; where none could be started, the line under the
-- picture names the folder to open by hand.
function openFolder()
	local bOpened, sFolder = Interface.openDataFolder("portraits");
	if sFolder and not bOpened then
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

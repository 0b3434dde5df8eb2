-- "/fault" fails on purpose.
function onInit()
	Comm.registerSlashHandler("fault", function()
		error("planted fault");
	end);
end

-- Each press on a token, with the number of the map's selected tokens at that moment, and each click (a
-- release that the token takes as one).
function onInit()
	function Token.onClickDown(_, nButton, image)
		Debug.console("token down " .. nButton .. " with " .. #image.getSelectedTokens() .. " selected");
	end
	function Token.onClickRelease(_, nButton)
		Debug.console("token click " .. nButton);
	end
end
